// Linked with the whole of one layer and nothing above it: building it proves that the layer
// calls nothing of a layer above (tests/CMakeLists.txt).
int main() { return 0; }
