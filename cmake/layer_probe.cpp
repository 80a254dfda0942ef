// Links one layer's library whole, with only the layers it may use (cmake/qx_layers.cmake): the
// program is never run.
int main() { return 0; }
