// Stands in for an external program in the tests. Placeholder until the
// personalities land: records nothing and succeeds.
#ifdef _WIN32
int wmain() { return 0; }
#else
int main() { return 0; }
#endif
