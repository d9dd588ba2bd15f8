#pragma once
// A part of a split package (or an OBB data file) as the device interface reads it.
#include "adb/Package.h"
#include "apk/MemberStream.h"

#include <memory>

namespace app {

class TPartReader final : public adb::IPackageReader {
  public:
    explicit TPartReader(std::unique_ptr<apk::IPartReader> part) : FPart(std::move(part)) {}
    std::uint64_t Size() const override { return FPart->Size(); }
    std::size_t Read(std::span<std::uint8_t> data) override {
        return FPart->Read(data.data(), data.size());
    }

  private:
    std::unique_ptr<apk::IPartReader> FPart;
};

} // namespace app
