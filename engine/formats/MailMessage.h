// Mail: RFC 822 messages with their MIME parts (multipart of any depth, base64,
// quoted-printable, uuencode), mbox files of many messages, and files uuencoded in the
// text of a message. Each part is an inner object, named by its file name ("part<N>" when
// it has none; "message<N>/" in front in an mbox file of several messages). A message
// attached to a message is an inner object that is a mail in turn.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// Header fields from the first line on (or an mbox "From " line), among them fields that
// only mail has.
bool LooksLikeMail(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkMail(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
