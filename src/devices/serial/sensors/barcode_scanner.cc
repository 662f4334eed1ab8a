/*
 * Passes received bytes to `received_`, which was set up with the entry's delimiter, and sends
 * each barcode that it gives back.
 */
#include "devices/serial/sensors/barcode_scanner.h"

#include "base/encoding.h"
#include "base/text.h"

namespace velmor::sensors {
namespace {

constexpr char kName[] = "Barcode";
constexpr char kKindId[] = "3eba14c1-8bda-4ff2-953d-8126bec1da27";

std::string ConvertDelimiter(std::string_view text) {
  // "0x0D0A" gives a carriage return and a line feed; undecodable digits after "0x" give an empty
  // delimiter.
  return ConsumePrefix(text, "0x") ? DecodeHex(text).value_or("") : std::string(text);
}

}  // namespace

BarcodeScanner::BarcodeScanner(Setup setup)
    : Sensor(setup, kName, TextList{kKindId}), received_(ConvertDelimiter(setup.entry.delimiter)) {}

void BarcodeScanner::OnSerialDataReceived(std::string_view bytes) {
  for (const std::string& barcode : received_.Feed(bytes)) {
    Send(serial::GenericData{kName, barcode});
    SendAlive();
  }
}

}  // namespace velmor::sensors
