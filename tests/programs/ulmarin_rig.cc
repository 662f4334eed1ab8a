// ulmarin, with the converters of the folder "sys" in the working folder in place of the kernel's.

#include "tools/usb_lister/lister.h"

int main() { return velmor::usb::RunLister("sys"); }
