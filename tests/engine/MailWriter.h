// Builds mails for the engine tests: MIME messages with their parts encoded as a mail
// program would, and the text encodings on their own.
#pragma once

#include <string>
#include <vector>

namespace EngineTest {

std::string Base64(const std::string& data, std::size_t lineLength = 76);
// Every byte escaped, so that nothing of the data shows in the encoded text.
std::string QuotedPrintableAll(const std::string& data);
// "begin 644 name", the encoded lines and "end".
std::string Uuencode(const std::string& data, const std::string& name);

struct MailPart {
    std::string type;     // "text/plain", "application/octet-stream", ...
    std::string encoding; // "base64", "quoted-printable", "7bit"
    std::string fileName; // empty: no file name
    std::string data;     // as it is; the writer encodes it
};

// A multipart/mixed message of the parts (the bare body of one part when there is one
// part and `multipart` is false).
std::string Mail(const std::vector<MailPart>& parts, bool multipart = true,
                 const std::string& boundary = "=_boundary_42");

// A winmail.dat (TNEF) with one attachment.
std::string Tnef(const std::string& title, const std::string& data);
// A BinHex 4.0 text of a file with a data fork only.
std::string BinHex(const std::string& name, const std::string& data);

} // namespace EngineTest
