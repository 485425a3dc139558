// Stands in for an external program in the tests. Placeholder until the
// personalities land: records nothing and succeeds.
int main() { return 0; }
