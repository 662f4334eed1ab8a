/*
 * Resolves an encoding label to the standard's name, and turns bytes under such a label into
 * UTF-8. Both public functions look the label up in one constant table. A row that names a
 * converter is decoded through iconv; the other rows are told apart by name and go to a special
 * case here or on to Decode. Bytes that iconv rejects are replaced one at a time, so malformed
 * input does not make that path fail, whereas an unknown label or a converter that cannot be
 * opened does.
 */
#include "base/charset/web_encodings.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "base/charset/byte_order_mark.h"
#include "base/charset/charset.h"
#include "base/handle.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::charset {
namespace {

// Room for the output of one iconv call. It must hold at least one converted character: Convert
// repeats a call that ran out of room, and would otherwise never advance.
constexpr size_t kChunkSize = 4096;
constexpr unsigned char kFirstHighByte = 0x80;
constexpr unsigned char kLastControlByte = 0x9F;
// Added to the whole byte, not to its distance from 0x80: 0x80 gives U+F780 and 0xFF gives U+F7FF.
constexpr char32_t kUserDefinedOffset = 0xF700;

// Names and labels must be written in lower case, because Find lowers only the label it is asked
// for.
struct WebEncoding {
  std::string_view name;
  const char* converter;    // Its name for iconv; null for those that are decoded here.
  std::string_view labels;  // Besides its name, between blanks.
};

// Rows may share a converter and still report their own names, as gbk and gb18030 do. A new row
// without a converter needs a branch in DecodeWebEncoding, unless Decode knows its name.
constexpr WebEncoding kEncodings[] = {
    {"utf-8", nullptr, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf8 x-unicode20utf8"},
    {"utf-16be", nullptr, "unicodefffe"},
    {"utf-16le", nullptr, "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16"},
    {"euc-jp", nullptr, "cseucpkdfmtjapanese x-euc-jp"},
    {"iso-2022-jp", nullptr, "csiso2022jp"},
    {"shift_jis", nullptr, "csshiftjis ms932 ms_kanji shift-jis sjis windows-31j x-sjis"},
    {"replacement", nullptr, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr"},
    {"x-user-defined", nullptr, ""},
    {"gbk", "GB18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 iso-ir-58 x-gbk"},
    {"gb18030", "GB18030", ""},
    {"big5", "BIG5-HKSCS", "big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"euc-kr", "CP949",
     "cseuckr csksc56011987 iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
     "windows-949"},
    {"ibm866", "IBM866", "866 cp866 csibm866"},
    {"iso-8859-2", "ISO-8859-2",
     "csisolatin2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3", "ISO-8859-3",
     "csisolatin3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4", "ISO-8859-4",
     "csisolatin4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5", "ISO-8859-5",
     "csisolatincyrillic cyrillic iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"iso-8859-6", "ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7", "ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8", "ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual"},
    {"iso-8859-8-i", "ISO-8859-8", "csiso88598i logical"},
    {"iso-8859-10", "ISO-8859-10", "csisolatin6 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", "ISO-8859-13", "iso8859-13 iso885913"},
    {"iso-8859-14", "ISO-8859-14", "iso8859-14 iso885914"},
    {"iso-8859-15", "ISO-8859-15", "csisolatin9 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", "ISO-8859-16", ""},
    {"koi8-r", "KOI8-R", "cskoi8r koi koi8 koi8_r"},
    {"koi8-u", "KOI8-U", "koi8-ru"},
    {"macintosh", "MACINTOSH", "csmacintosh mac x-mac-roman"},
    {"x-mac-cyrillic", "MAC-CYRILLIC", "x-mac-ukrainian"},
    {"windows-874", "CP874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620"},
    {"windows-1250", "CP1250", "cp1250 x-cp1250"},
    {"windows-1251", "CP1251", "cp1251 x-cp1251"},
    {"windows-1252", "CP1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii x-cp1252"},
    {"windows-1253", "CP1253", "cp1253 x-cp1253"},
    {"windows-1254", "CP1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 x-cp1254"},
    {"windows-1255", "CP1255", "cp1255 x-cp1255"},
    {"windows-1256", "CP1256", "cp1256 x-cp1256"},
    {"windows-1257", "CP1257", "cp1257 x-cp1257"},
    {"windows-1258", "CP1258", "cp1258 x-cp1258"},
};

// The first row with the label as its name or among its labels wins: "Latin1" is lowered to
// "latin1", which stands in the windows-1252 row. The result points into the constant table, so it
// outlives the call; it is null if no row matches.
const WebEncoding* Find(std::string_view label) {
  const std::string wanted = AsciiLower(TrimSpace(label));
  for (const WebEncoding& encoding : kEncodings) {
    if (encoding.name == wanted) return &encoding;
    for (const std::string& known : SplitWords(encoding.labels)) {
      if (known == wanted) return &encoding;
    }
  }
  return nullptr;
}

// The gaps of the "windows-" code pages below 0xA0 are the control characters of that number.
char32_t UndefinedByte(const WebEncoding& encoding, unsigned char byte) {
  // Goes by the standard's name, not the converter's. A rejected 0x81 in windows-1252 becomes
  // U+0081, but a rejected 0xFF in windows-1253 lies above the limit and becomes U+FFFD.
  const bool is_control = encoding.name.starts_with("windows-") && byte <= kLastControlByte;
  return is_control ? byte : utf8::kReplacement;
}

// Owns a copy of the bytes because iconv takes a pointer to mutable input, though it only moves
// the pointer along.
Result<std::string> Convert(std::string bytes, const WebEncoding& encoding) {
  iconv_t converter = ::iconv_open("UTF-8", encoding.converter);
  if (reinterpret_cast<intptr_t>(converter) == -1) return SystemError(encoding.name, errno);
  const ScopeExit close([&] { ::iconv_close(converter); });

  // Converts a chunk, or without input what the converter holds back, and gives the error number.
  std::string text;
  const auto step = [&](char** input, size_t* input_left) {
    std::array<char, kChunkSize> chunk;
    char* output = chunk.data();
    size_t room = chunk.size();
    const bool failed = ::iconv(converter, input, input_left, &output, &room) == SIZE_MAX;
    // Saved before the append below, which may allocate and so change errno.
    const int error = failed ? errno : 0;
    // A call that fails has still written whatever it converted before it stopped, so its output
    // is kept too.
    text.append(chunk.data(), output);
    return error;
  };

  char* next = bytes.data();
  for (size_t left = bytes.size(); left > 0;) {
    // Only the output chunk was full. The input position has already moved, so the next call
    // carries on from there.
    if (step(&next, &left) == E2BIG) continue;
    // Flushes before any replacement is written, so that a character held back by the converter
    // keeps its place in front of it. This also returns the converter to its initial state.
    step(nullptr, nullptr);
    if (left == 0) break;
    // Input is left over, so the sequence at this position is invalid or cut off by the end. Just
    // one byte is given up, and the byte after it gets its own chance to start a character.
    utf8::Append(text, UndefinedByte(encoding, static_cast<unsigned char>(*next)));
    ++next;
    --left;
  }
  return text;
}

std::string DecodeUserDefined(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    utf8::Append(text, byte < kFirstHighByte ? byte : kUserDefinedOffset + byte);
  }
  return text;
}

}  // namespace

// The view refers to the constant table and not to the argument, so it stays valid after the label
// is gone.
std::optional<std::string_view> FindWebEncoding(std::string_view label) {
  const WebEncoding* encoding = Find(label);
  return encoding != nullptr ? std::optional(encoding->name) : std::nullopt;
}

Result<std::string> DecodeWebEncoding(std::string_view bytes, std::string_view label) {
  const WebEncoding* encoding = Find(label);
  if (encoding == nullptr) return Errorf(kErrUnknownEncoding, "unknown encoding: {}", Quote(label));
  if (encoding->converter != nullptr) return Convert(std::string(bytes), *encoding);

  const std::string_view name = encoding->name;
  // The prepended mark tells the decoder the byte order, which the label has already settled.
  if (name == "utf-16be") return DecodeByByteOrderMark("\xFE\xFF" + std::string(bytes));
  if (name == "utf-16le") return DecodeByByteOrderMark("\xFF\xFE" + std::string(bytes));
  if (name == "x-user-defined") return DecodeUserDefined(bytes);
  // Input of any length gives a single U+FFFD, and empty input gives empty text.
  if (name == "replacement") return std::string(bytes.empty() ? "" : utf8::kReplacementText);
  return Decode(bytes, name);
}

}  // namespace velmor::charset
