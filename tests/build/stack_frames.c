/* Call chains for the stack-depth check: a deep frame reached through an
 * indirect call, and a recursion. */
void consume(volatile char *p);

static void deep(void)
{
	volatile char buffer[3000];
	consume(buffer);
}

void (*volatile hook)(void) = deep;

void shallow_root(void)
{
	volatile char buffer[64];
	consume(buffer);
	hook();
}

void recursive_root(int n)
{
	volatile char buffer[16];
	if (n)
		recursive_root(n - 1);
	consume(buffer);
}

void consume(volatile char *p)
{
	p[0] = 0;
}
