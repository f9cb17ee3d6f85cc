/*
 * Both functions copy a whole image into a string, zero-fill it to full 8-byte blocks and run the
 * cipher over it in place.
 */
#include "tables/table_file_writer.h"


#include "tables/blowfish.h"

namespace krv {

std::string EncryptTableText(std::string_view plain, std::string_view key) {
  Blowfish cipher(key);
  std::string out(plain);
  // Rounds up: 13 bytes become 16, while 16 stay 16 and gain no extra block.
  out.resize((plain.size() + 7) / 8 * 8, '\0');
  cipher.EncryptEcb(reinterpret_cast<unsigned char*>(out.data()), out.size() / 8);
  return out;
}

std::string DecryptTableText(std::string_view encrypted, std::string_view key) {
  Blowfish cipher(key);
  std::string out(encrypted);
  size_t length = out.size();
  out.resize((length + 7) / 8 * 8, '\0');
  cipher.DecryptEcb(reinterpret_cast<unsigned char*>(out.data()), out.size() / 8);
  out.resize(length);
  size_t keep = out.size();
  // Trimming stops here, so zeros in earlier blocks survive: length 16 gives 8, length 17 gives
  // 16.
  size_t lastBlock = length == 0 ? 0 : (length - 1) / 8 * 8;
  while (keep > lastBlock && out[keep - 1] == '\0') --keep;
  out.resize(keep);
  return out;
}

}  // namespace krv
