// Builds PDF documents for the engine tests: objects holding streams encoded through
// chains of the standard filters, an object stream, an encrypted trailer.
#pragma once

#include <string>
#include <vector>

namespace EngineTest {

// The encodings of the standard filters.
std::string ZlibCompress(const std::string& data);
std::string AsciiHex(const std::string& data);
std::string Ascii85(const std::string& data);
std::string RunLengthEncode(const std::string& data);
std::string LzwEncode(const std::string& data);
// PNG "Up" prediction of rows of `columns` bytes (Predictor 12).
std::string PngUpRows(const std::string& data, std::size_t columns);

struct PdfStream {
    std::string dictionary; // the keys besides /Length: "/Filter /FlateDecode"
    std::string data;       // encoded already
    bool indirectLength = false;
};

// A document whose objects 1.. are the streams, then the catalog; `trailer` adds keys to
// the trailer ("/Encrypt 9 0 R").
std::string Pdf(const std::vector<PdfStream>& streams, const std::string& trailer = "");

} // namespace EngineTest
