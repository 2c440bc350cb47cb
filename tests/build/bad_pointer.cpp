// Holds an initialised pointer and a default-visibility global: an absolute
// relocation and a GOT load, which the relocation check must reject.
int counter;
int *pointer_to_counter = &counter;
int *address_of_counter() { return &counter; }
