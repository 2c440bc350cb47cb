// Reaches its global relative to the program counter only: accepted.
static int counter;
int next_count() { return ++counter; }
