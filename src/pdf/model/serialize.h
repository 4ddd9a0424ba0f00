#pragma once
// The PDF text of objects, appended to a byte buffer. Shared by the file
// writer and the content-stream encoder.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/model/object.h"

namespace qv::model {

using ByteBuffer = std::vector<uint8_t>;

// Encrypts the bytes of one string (or stream) of the object being written.
using StringCipher = std::function<std::string(std::string_view)>;

// What the writer does with the parts of an object that need it.
struct SerializeContext {
  // Encrypts strings; none writes them as they are.
  const StringCipher* cipher = nullptr;
  // A stream found inside another object cannot be written there: this gives
  // it an object of its own and answers the reference to write instead.
  // Without it such a stream is written as null.
  std::function<ObjectId(const Stream&)> hoist_stream;
  // Leaves out the space between two tokens where a delimiter already
  // separates them ("/Type/Page/Kids[3 0 R]"): files written to be small.
  bool compact = false;
};

void append_bytes(ByteBuffer& out, std::string_view text);
// "/Name" with '#' escapes for bytes that may not stand in a name.
void append_name(ByteBuffer& out, std::string_view bytes);
// The form a string read from a file is written back in: literal for one of
// printable text (tabs and ends of line allowed), hexadecimal otherwise.
StringForm natural_string_form(std::string_view bytes);
// A literal "(…)" or hexadecimal "<…>" string.
void append_string(ByteBuffer& out, std::string_view bytes, StringForm form);
// The shortest decimal text that reads back as the same f32, never with an
// exponent, always with a decimal point (612 is "612.0"); non-finite values
// are written as 0.0.
void append_real(ByteBuffer& out, float value);
// A real object: the text it was read from when it has one, else append_real.
void append_real_object(ByteBuffer& out, const Object& object);
// Whether a text is a plain PDF real (optional sign, digits, at most one
// point, at least one digit), which may be written back as it is.
bool is_plain_real_text(std::string_view text);
void append_integer(ByteBuffer& out, int64_t value);

// Writes a direct object. Strings pass through the context's cipher (every
// string, as the reader decrypted every string).
void append_object(ByteBuffer& out, const Object& object, const SerializeContext& context = {});
void append_dictionary(ByteBuffer& out, const Dictionary& dict, const SerializeContext& context = {});
// An indirect stream's body: its dictionary with /Length set to the length
// of `bytes` (the content as it goes into the file), "stream", the bytes and
// "endstream".
void append_stream(ByteBuffer& out, const Dictionary& dict, std::string_view bytes,
                   const SerializeContext& context = {});

}  // namespace qv::model
