#include <gtest/gtest.h>

#include "platform/wayland/wlroots/CompositorBindingHotKeyBackend.h"

namespace {

constexpr uint32_t kSuperShift = HotKeyBackend::kControlKey | HotKeyBackend::kShiftKey;

TEST(CompositorBindingHotKeyBackendTest, EveryNamedCombinationRegistersAndHasItsConfigurationLine)
{
    CompositorBindingHotKeyBackend backend("/usr/lib/it's/vantorel");
    const HotKeyBackend::Purpose capture {"capture", "Capture"};
    const HotKeyBackend::Purpose explain {"explain", "Explain"};
    const auto first = backend.registerHotKeyFor(capture, 1, kSuperShift, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(backend.configurationLine(capture, 1, kSuperShift),
        std::optional<std::string>("bindsym Shift+Mod4+s exec '/usr/lib/it'\\''s/vantorel' --capture"));
    // The other action cannot have the same combination; a key without a name registers nothing.
    EXPECT_FALSE(backend.registerHotKeyFor(explain, 1, kSuperShift, {}));
    EXPECT_FALSE(backend.registerHotKeyFor(explain, 56, kSuperShift, {}));
    EXPECT_FALSE(backend.configurationLine(explain, 56, kSuperShift));
    EXPECT_FALSE(backend.configurationLine({"--x", ""}, 1, kSuperShift));
    // A swap moves the combination to the other action; an ended registration frees it.
    backend.retarget(*first, explain);
    EXPECT_TRUE(backend.registerHotKeyFor(explain, 1, kSuperShift, {}));
    EXPECT_FALSE(backend.registerHotKeyFor(capture, 1, kSuperShift, {}));
    backend.unregisterHotKey(*first);
    EXPECT_FALSE(backend.registerHotKeyFor(capture, 1, kSuperShift, {})) << "explain's second one holds it";
}

}  // namespace
