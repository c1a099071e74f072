// Web pages (HTML, SVG): every "data:" URI in them is an inner object ("data<N>"), its
// data base64- or percent-decoded.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// A tag of a web page (<!DOCTYPE html>, <html>, <head>, <body>, <svg>, ...) among the first
// bytes, where only white space and other tags come before it.
bool LooksLikeHtml(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkHtml(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
