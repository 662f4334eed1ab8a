// Lists the USB serial devices for the serial port manager.

#include "tools/usb_lister/lister.h"

int main() { return velmor::usb::RunLister(); }
