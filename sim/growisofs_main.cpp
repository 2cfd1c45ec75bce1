// growisofs-dummy: see growisofs.h.
#include "sim/growisofs.h"

int main(int argc, char** argv) { return tav::sim::runGrowisofs(argc, argv); }
