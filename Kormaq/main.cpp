#include "Kormaq/app/KormaqApp.h"
#include "platform/desktop/FreedMemory.h"

int main(int argc, char* argv[]) {
    // A heap for each of a dozen threads kept tens of MiB that a recording had freed.
    platform::FreedMemory::limitHeaps(2);
    // Each recording ends with its encoder's frames freed and the next one's made: without this,
    // every recording left some 30 MiB more behind.
    platform::FreedMemory::mapLargeBlocks(256 * 1024);
    return kormaq::KormaqApp::main(argc, argv);
}
