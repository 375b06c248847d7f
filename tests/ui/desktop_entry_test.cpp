// The desktop entry offers the app for every kind of file the open dialog lets the user pick.
#include "test_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pel/ui/frame/main_window.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entry_mime_types() {
    std::istringstream in(pel::test::read_file(PEL_DESKTOP_FILE));
    std::vector<std::string> types;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("MimeType=", 0) != 0) continue;
        std::istringstream list(line.substr(9));
        for (std::string t; std::getline(list, t, ';');)
            if (!t.empty()) types.push_back(t);
    }
    return types;
}

TEST(DesktopEntry, ListsAMimeTypeForEveryExtensionOfTheOpenDialog) {
    const auto types = entry_mime_types();
    ASSERT_FALSE(types.empty());
    for (std::string_view ext : pel::ui::audio_extensions()) {
        SCOPED_TRACE(std::string(ext));
        const std::string name = "track." + std::string(ext);
        gboolean uncertain = FALSE;
        gchar* guessed = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
        ASSERT_TRUE(guessed);
        const std::string type = guessed;
        g_free(guessed);
        // By name alone the desktop knows these; "text/plain"-like guesses mean it does not.
        EXPECT_EQ(type.rfind("audio/", 0), 0u) << type;
        bool listed = false;
        for (const auto& t : types)
            listed = listed || g_content_type_is_a(type.c_str(), t.c_str());
        EXPECT_TRUE(listed) << type << " is not in MimeType";
    }
}

} // namespace
