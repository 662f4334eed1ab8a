// The example Huffman tables of the JPEG standard (ITU-T T.81, Annex K.3), which Motion JPEG
// frames often leave out and RTP payloads of JPEG never carry.

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace velmor::image {

struct HuffmanTable {
  uint8_t class_and_id;            // 0x00 luminance DC, 0x01 chrominance DC, 0x10 and 0x11 AC.
  std::array<uint8_t, 16> counts;  // Codes of each length from 1 to 16 bits.
  std::span<const uint8_t> symbols;
};

// Luminance DC, chrominance DC, luminance AC, chrominance AC.
std::span<const HuffmanTable> StandardHuffmanTables();

// The body of one DHT segment that defines all four: its length (418), then each table.
std::string StandardHuffmanSegment();

}  // namespace velmor::image
