#include "confirmed_caution.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <security/pam_modules.h>

namespace tervanauth
{
namespace
{

struct FreeKey {
    void operator()(void *block) const { std::free(block); }
};

// The name of the module's data in the handle.
constexpr char kDataName[] = "pam_tervanauth:confirmed-caution";

// The key as one block: its length, then the user, the program and the
// table each ended by its NUL (no name holds one, so no two keys read
// alike), then the row's line; null without memory. `stage` is the
// module's last call of the use.
struct KeyBlock {
    std::size_t length = 0;
    char *text = nullptr; // inside the block, just after this header
    CallStage stage = CallStage::Authenticate;
};

using HeapKey = std::unique_ptr<KeyBlock, FreeKey>;

HeapKey key_block(const CautionKey &key)
{
    const char *user = key.user != nullptr ? key.user : "";
    const char *program = key.program != nullptr ? key.program : "";
    const char *table = key.table != nullptr ? key.table : "";
    const auto write = [&](char *into, std::size_t size) {
        return std::snprintf(into, size, "%s%c%s%c%s%c%zu", user, '\0', program, '\0', table, '\0',
                             key.line);
    };
    const int length = write(nullptr, 0);
    if (length < 0)
        return nullptr;
    const auto size = static_cast<std::size_t>(length) + 1;
    void *memory = std::malloc(sizeof(KeyBlock) + size);
    if (memory == nullptr)
        return nullptr;
    HeapKey block(new (memory) KeyBlock);
    block->text = static_cast<char *>(memory) + sizeof(KeyBlock);
    if (write(block->text, size) != length)
        return nullptr;
    block->length = static_cast<std::size_t>(length);
    return block;
}

// libpam's cleanup of the module's data, at pam_end or when it is replaced.
void release(pam_handle_t * /*pamh*/, void *data, int /*error_status*/)
{
    std::free(data);
}

// The kept confirmation, or null. The block is the module's own (libpam
// only holds the pointer), so its stage is written in place.
KeyBlock *kept_confirmation(pam_handle *pamh)
{
    const void *data = nullptr;
    if (pam_get_data(pamh, kDataName, &data) != PAM_SUCCESS)
        return nullptr;
    return static_cast<KeyBlock *>(const_cast<void *>(data));
}

} // namespace

void begin_call(pam_handle *pamh, CallStage stage)
{
    // Looked up first: setting null where nothing is kept would allocate an
    // entry at every call.
    KeyBlock *kept = kept_confirmation(pamh);
    if (kept == nullptr)
        return;
    if (stage > kept->stage)
        kept->stage = stage;
    else
        (void)pam_set_data(pamh, kDataName, nullptr, nullptr);
}

bool confirmed_earlier(pam_handle *pamh, const CautionKey &key)
{
    const KeyBlock *kept = kept_confirmation(pamh);
    if (kept == nullptr)
        return false;
    const HeapKey asked = key_block(key);
    return asked && asked->length == kept->length &&
           std::memcmp(asked->text, kept->text, kept->length) == 0;
}

void remember_confirmation(pam_handle *pamh, const CautionKey &key, CallStage stage)
{
    HeapKey block = key_block(key);
    if (!block)
        return;
    block->stage = stage;
    if (pam_set_data(pamh, kDataName, block.get(), release) == PAM_SUCCESS)
        (void)block.release(); // libpam's until its cleanup
}

} // namespace tervanauth
