/*
 * Exercises two steps of start-up: decoding a PNG into an RGBA window icon, and assembling the
 * application context from an asset table. The icon tests encode their own PNGs in memory from a
 * fixed sample pattern, so a decoded byte can be predicted from its index. The last two tests pass
 * a builder to build_context_on_thread and check both outcomes: the context is handed back, or the
 * process exits with a message.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <pthread.h>

#include <cstring>

#include "context/context.h"

namespace qv::context {
namespace {

std::vector<uint8_t> make_png(uint32_t width, uint32_t height, uint32_t format = PNG_FORMAT_RGBA) {
  std::vector<uint8_t> rgba(width * height * PNG_IMAGE_PIXEL_CHANNELS(format));
  // Sample i is i * 7 modulo 256, so the pattern wraps at index 37, where 259 is stored as 3.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // With no buffer libpng only reports how many bytes the file takes; the second call then writes
  // into a buffer of that size.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<uint8_t> png(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr));
  png.resize(size);
  return png;
}

TEST(WindowIcon, DecodesRgba) {
  auto icon = load_default_window_icon(make_png(3, 2));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 3u);
  EXPECT_EQ(icon->height, 2u);
  ASSERT_EQ(icon->rgba.size(), 24u);
  for (size_t i = 0; i < icon->rgba.size(); ++i) EXPECT_EQ(icon->rgba[i], static_cast<uint8_t>(i * 7));
}

// An icon of grey or RGB samples comes out as RGBA, opaque.
TEST(WindowIcon, GreyAndRgbBecomeRgba) {
  auto grey = load_default_window_icon(make_png(2, 1, PNG_FORMAT_GRAY));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->rgba, (std::vector<uint8_t>{0, 0, 0, 255, 7, 7, 7, 255}));
  auto rgb = load_default_window_icon(make_png(2, 1, PNG_FORMAT_RGB));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->rgba, (std::vector<uint8_t>{0, 7, 14, 255, 21, 28, 35, 255}));
}

TEST(WindowIcon, MissingOrDamagedGivesNone) {
  EXPECT_FALSE(load_default_window_icon({}));
  std::vector<uint8_t> png = make_png(4, 4);
  // The half that is left still starts with a valid PNG signature, so the decoder has to notice
  // that the data ends early.
  png.resize(png.size() / 2);
  EXPECT_FALSE(load_default_window_icon(png));
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(load_default_window_icon(junk));
}

TEST(ApplicationContext, Assembles) {
  std::vector<uint8_t> png = make_png(16, 16);
  auto context = build_application_context(AssetTable({}, {}, {}, png));
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.product_name, "Quorvane PDF");
  EXPECT_EQ(context->config.app.windows.at(0).label, "main");
  ASSERT_TRUE(context->assets);
  EXPECT_TRUE(context->assets->entries().empty());
  ASSERT_TRUE(context->default_window_icon);
  EXPECT_EQ(context->default_window_icon->width, 16u);
  EXPECT_FALSE(context->app_icon);
  EXPECT_EQ(context->info.version.patch, 1u);
  EXPECT_EQ(context->permissions.allowed.size(), 106u);
}

TEST(ApplicationContext, BuiltOnLargeStack) {
  size_t stack = 0;
  ApplicationContext context = build_context_on_thread([&]() -> std::expected<ApplicationContext, std::string> {
    // The attributes are read inside the builder, because pthread_self() must name the thread that
    // build_context_on_thread runs it on, not the test's own.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_application_context(AssetTable({}, {}, {}));
  });
  EXPECT_GE(stack, kContextStackSize);
  EXPECT_FALSE(context.default_window_icon);
  EXPECT_EQ(context.permissions.scopes.size(), 1u);
}

TEST(ApplicationContextDeathTest, FailureExitsWith101) {
  // This style runs the test binary afresh for the child process instead of going on from a plain
  // fork, which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_thread([]() -> std::expected<ApplicationContext, std::string> {
                return std::unexpected("called `Result::unwrap()` on an `Err` value: bad pattern");
              }),
              ::testing::ExitedWithCode(101), "failed during its creation: called `Result::unwrap\\(\\)`");
}

}  // namespace
}  // namespace qv::context
