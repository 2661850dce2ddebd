#include "src/shell/page_rendering.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillmarsh::shell {
namespace {

TEST(PageRendering, PaintsOnTheCpuOnlyWhereGlIsASoftwareRasteriser) {
  struct Case {
    std::optional<std::string_view> renderer;
    PageRendering expected;
  };
  const Case cases[] = {
      // Mesa without a GPU, as on virtual machines, remote desktops and Xvfb.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", PageRendering::cpu_painting},
      {"softpipe", PageRendering::cpu_painting},
      {"Software Rasterizer", PageRendering::cpu_painting},
      {"swrast", PageRendering::cpu_painting},
      {"zink (llvmpipe (LLVM 15.0.7, 256 bits))", PageRendering::cpu_painting},
      {"D3D12 (Microsoft Basic Render Driver)", PageRendering::cpu_painting},
      {"LLVMPIPE (LLVM 17.0.6, 128 bits)", PageRendering::cpu_painting},
      // GPUs, a driver compiled with LLVM among them, and GPUs lent by a virtual machine's host.
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", PageRendering::webkit_default},
      {"AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
       PageRendering::webkit_default},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", PageRendering::webkit_default},
      {"D3D12 (NVIDIA GeForce GTX 1660 SUPER)", PageRendering::webkit_default},
      {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", PageRendering::webkit_default},
      {"SVGA3D; build: RELEASE;  LLVM;", PageRendering::webkit_default},
      {"", PageRendering::webkit_default},
      // No GL at all: WebKit paints without it by itself.
      {std::nullopt, PageRendering::webkit_default},
  };
  const auto nothing_set = [](std::string_view) { return false; };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_page_rendering(c.renderer, nothing_set), c.expected)
        << (c.renderer ? std::string(*c.renderer) : "no GL");
  }
}

TEST(PageRendering, TheUsersOwnWebKitVariablesLeaveTheChoiceToWebKit) {
  for (std::string_view variable : kPaintingVariables) {
    const std::set<std::string_view> set = {variable};
    const auto is_set = [&](std::string_view v) { return set.count(v) > 0; };
    EXPECT_EQ(choose_page_rendering("llvmpipe (LLVM 15.0.6, 256 bits)", is_set),
              PageRendering::webkit_default)
        << variable;
  }
  // Variables that choose nothing about painting change nothing.
  const auto other_set = [](std::string_view v) { return v == "WEBKIT_DISABLE_SANDBOX"; };
  EXPECT_EQ(choose_page_rendering("llvmpipe (LLVM 15.0.6, 256 bits)", other_set),
            PageRendering::cpu_painting);
}

}  // namespace
}  // namespace quillmarsh::shell
