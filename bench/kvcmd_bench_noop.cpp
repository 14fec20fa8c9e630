// A program that does nothing: the floor of kvcmd_bench is starting it.
int main() { return 0; }
