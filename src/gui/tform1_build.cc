#include "gui/tform1.h"

// The build: reads the start address and the maximum size, lets the user pick the folder, packs it
// into the image held in memory and saves "1.bin".
void TForm1::btn1Click() {}
