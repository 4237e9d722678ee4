/*
 * Hands the arguments to webview::run; a status it returns becomes the exit code.
 */
#include "webview/window.hpp"

int main(int argc, char** argv) {
    return webview::run(argc, argv);
}
