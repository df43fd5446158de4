#include "gui/tform1.h"

// The upgrade: connects to the device and sends the image held in memory, block by block.
void TForm1::btn_UpClick() {}
