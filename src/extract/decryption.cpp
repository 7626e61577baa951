// Placeholder until this module is written; keeps the tree linking.
#include "extract/decryption.h"

namespace extract {
DecryptionState decryption;
void initKeys(const char *) {}
void updateKeys(uint8_t) {}
uint8_t decryptByte() { return 0; }
void decryptBlock(uint8_t *, size_t) {}
int32_t checkEncryptionHeader() { return 44; }
void clearPassword() {}
}  // namespace extract
