// A fresh module on an application file held in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/appfile/block_device.h"
#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/support/upcalls.h"
#include "builder/appfile_builder.h"
#include "tests/support/appfile_checker.h"

namespace z5::appfile::test {

class AppFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_appfile_state();
    set_app_block_device(&device_);
  }
  void TearDown() override {
    set_app_block_device(nullptr);
    reset_appfile_state();
  }

  // Builds the file into the device; the stamps are the engine's, so added and built formats
  // agree.
  void use(z5::testing::AppFileBuilder& builder) {
    builder.set_stamp_function([](std::uint16_t b) { return format_alteration_stamp(b); });
    device_.bytes() = builder.bytes();
  }
  void use_empty() {
    z5::testing::AppFileBuilder b;
    use(b);
  }
  z5::testing::AppFileReport check() const { return z5::testing::check_appfile(std::span<const std::uint8_t>(device_.bytes())); }
  std::uint16_t header16(std::size_t at) const { return get16(device_.bytes(), at); }

  // Adds a format through the directory; returns its first block (0 on failure).
  std::uint16_t add(const std::string& name, std::uint8_t kind = kKindMenu, int* number = nullptr) {
    DirectoryRequest r;
    r.name = name;
    r.description = "about " + name;
    r.kind = kind;
    format_directory(kDirAdd, r);
    if (number) *number = r.file_number;
    return r.first_block;
  }
  // Makes the format `total` bytes long (part 0 grows or shrinks, filled with a pattern) and
  // saves it; returns save_format's result.
  int resize_and_save(std::uint16_t block, std::size_t total, std::uint8_t seed = 1) {
    FormatUse use(block);
    auto& img = use.image();
    FormatHeader h = FormatHeader::read(img);
    const std::size_t rest = static_cast<std::size_t>(h.total() - h.part_start(1));
    const std::size_t p0 = total - h.part0_offset - rest;
    std::vector<std::uint8_t> tail(img.begin() + static_cast<std::ptrdiff_t>(h.part_start(1)),
                                   img.begin() + static_cast<std::ptrdiff_t>(h.total()));
    img.resize(total + 100);
    for (std::size_t i = 0; i < p0; ++i) img[h.part0_offset + i] = static_cast<std::uint8_t>(seed + i * 13);
    if (!tail.empty()) std::memcpy(img.data() + h.part0_offset + p0, tail.data(), tail.size());
    h.part_size[0] = static_cast<std::uint32_t>(p0);
    h.write(img);
    return save_format(use.slot());
  }
  template <typename F>
  int fatal_number(F&& f) {
    try {
      f();
    } catch (const support::FatalError& e) {
      return e.number();
    }
    return 0;
  }

  MemoryBlockDevice device_;
};

}  // namespace z5::appfile::test
