// The program of a library's link check (see the top CMakeLists.txt): it calls
// nothing, as the check is the link itself.
int main() { return 0; }
