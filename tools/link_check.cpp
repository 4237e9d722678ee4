// The program of each layer's link check (see CMakeLists.txt): it carries the
// whole of one layer's library, linked against the layers below it only, so
// that an object of the layer calling into a higher one leaves an undefined
// reference and fails the build. It is never run.
int main() {
    return 0;
}
