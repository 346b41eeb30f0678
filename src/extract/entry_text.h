// Turning the bytes read from an archive entry into text for the extract
// methods, and recognising manifest entries by name. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace crateview {

// UTF-16 LE after FF FE, UTF-16 BE after FE FF (a trailing odd byte is
// dropped), otherwise strict UTF-8 (a leading EF BB BF dropped) falling back
// to the ANSI code page when the bytes are not valid UTF-8. No other mark or
// code page is recognised.
std::u16string DecodeEntryText(const std::uint8_t* data, std::size_t size);

// True when the last path element (after '/' or '\') is MANIFEST.MF, A-Z case
// ignored, in any folder.
bool IsManifestName(const std::u16string& name);

}  // namespace crateview
