#include "Ui/ZelFont.h"

#include <mutex>

#include "Os/ZelMemory.h"

namespace {

std::mutex fontLock; // guards the two below
int initialised = 0;
ZelSharedPtr defaultFont = {nullptr, nullptr, nullptr, nullptr};

void DeleteFont(void *object, ZelAllocator *allocator)
{
    auto *font = static_cast<ZelFont *>(object);
    ZelStringDestruct(&font->path);
    ZelAllocatorDeallocate(allocator, font, sizeof(ZelFont));
}

ZelSharedPtr *MakeFont(ZelSharedPtr *reference, const char *path, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(reference);
    auto *font = static_cast<ZelFont *>(ZelAllocatorAllocate(allocator, sizeof(ZelFont)));
    if (font == nullptr) return nullptr;
    font->allocator = allocator;
    if (ZelStringConstructCStr(&font->path, path, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, font, sizeof(ZelFont));
        return nullptr;
    }
    if (ZelSharedPtrConstruct(reference, font, allocator, &DeleteFont) == nullptr) {
        DeleteFont(font, allocator);
        return nullptr;
    }
    return reference;
}

} // namespace

extern "C" {

ZelBool ZelFontInitialize(void)
{
    std::lock_guard<std::mutex> lock(fontLock);
    if (initialised == 0 && MakeFont(&defaultFont, "", ZelMallocAllocatorGetDefault()) == nullptr) return false;
    ++initialised;
    return true;
}

void ZelFontUninitialize(void)
{
    std::lock_guard<std::mutex> lock(fontLock);
    if (initialised == 0) return;
    if (--initialised == 0) ZelSharedPtrReset(&defaultFont);
}

ZelSharedPtr *ZelFontConstruct(ZelSharedPtr *reference, const char *path, ZelUint ignored, ZelAllocator *allocator)
{
    (void)ignored;
    if (path != nullptr) return MakeFont(reference, path, allocator);
    std::lock_guard<std::mutex> lock(fontLock);
    if (initialised == 0) {
        ZelSharedPtrConstructEmpty(reference);
        return nullptr;
    }
    return ZelSharedPtrConstructCopy(reference, &defaultFont);
}

} // extern "C"
