/*
 * Hands the process over to KormaqApp::main, whose result becomes the exit status.
 */
#include "Kormaq/app/KormaqApp.h"

int main(int argc, char* argv[]) {
    return kormaq::KormaqApp::main(argc, argv);
}
