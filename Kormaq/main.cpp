#include "Kormaq/app/KormaqApp.h"
#include "platform/desktop/FreedMemory.h"

int main(int argc, char* argv[]) {
    // A heap for each of a dozen threads kept tens of MiB that a recording had freed.
    platform::FreedMemory::limitHeaps(2);
    return kormaq::KormaqApp::main(argc, argv);
}
