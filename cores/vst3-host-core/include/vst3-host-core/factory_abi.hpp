// Factory declarations the host needs beyond the shared VST3 header: the third factory
// generation with its UTF-16 class record. Checked like the shared records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessarynth/vst3_abi.hpp"

namespace vst3_host_core::abi {

using namespace tessarynth::vst3;

// The bytes stand in the plain big-endian order VST3 uses off Windows; a COM-compatible build
// swaps those of the first three groups, so queryInterface would not match there.
inline constexpr TUID kIPluginFactory3Iid = {0x45, 0x55, 0xA2, 0xAB, 0xC1, 0x23, 0x4E, 0x57,
                                             0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31};

// The plug-in writes straight into this record, so field order and widths are fixed. Text sizes
// count UTF-16 units: name takes 64 * 2 = 128 bytes, from 52 up to classFlags at 180.
struct PClassInfoW {
  std::uint8_t cid[16];
  std::int32_t cardinality;
  char category[32];
  char16_t name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char16_t vendor[64];
  char16_t version[64];
  char16_t sdkVersion[64];
};
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180);
static_assert(offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312);
static_assert(offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

// Called by slot position, so base must stay first and new entries go last.
struct IPluginFactory3Vtbl {
  IPluginFactory2Vtbl base;
  tresult (*getClassInfoUnicode)(void* self, std::int32_t index, PClassInfoW* info);
  tresult (*setHostContext)(void* self, void* context);
};
// Eight inherited pointers come first: three of FUnknown, four of IPluginFactory, one of
// IPluginFactory2.
static_assert(offsetof(IPluginFactory3Vtbl, getClassInfoUnicode) == 8 * 8);
static_assert(sizeof(IPluginFactory3Vtbl) == 10 * 8);

}  // namespace vst3_host_core::abi
