// Forced into every object that runs before the start-up code has fixed up
// the GOT: with every symbol hidden the compiler reaches globals relative to
// the program counter instead of through the GOT.
#pragma GCC visibility push(hidden)
