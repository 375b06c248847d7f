/*
 * Opens GTK native file and folder choosers for an app whose window belongs to SDL. GTK is started
 * lazily on first use, and nothing is returned when it cannot start or the user cancels.
 * choose_file builds a filter of case-insensitive glob patterns, and both choosers hand their
 * dialog to run_chooser. run_chooser reads the accepted path, frees the dialog and drains GTK's
 * pending events. pick_folder calls through a replaceable function pointer, so
 * replace_folder_chooser can swap in another chooser and returns the previous one.
 */
#include <cctype>
#include <utility>
#include <gtk/gtk.h>
#include <pel/ui/platform/file_dialog.hpp>

namespace pel::ui {

// Builds a glob that matches an extension in any letter case, e.g. "png" gives "*.[pP][nN][gG]".
// Non-letters are copied as they are, so "mp3" gives "*.[mM][pP]3".
std::string any_case_pattern(std::string_view extension) {
    std::string out = "*.";
    for (char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// GTK runs only for the dialogs; SDL keeps the window. Without a display GTK cannot start.
bool gtk_ready() {
    // As a function-local static, gtk_init_check runs once, and its result is reused on every
    // later call, including a failure.
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

// Runs the dialog to its end and takes it off the screen before the app draws again.
std::optional<std::filesystem::path> run_chooser(GtkFileChooserNative* dialog) {
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(dialog);
    while (gtk_events_pending())
        gtk_main_iteration();
    return chosen;
}

FolderChooser folder_chooser = &choose_folder;

} // namespace

std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                 std::string_view filter_name,
                                                 std::span<const std::string_view> extensions) {
    if (!gtk_ready()) return std::nullopt;

    const std::string t(title);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        t.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(filter_name).c_str());
    for (std::string_view ext : extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter); // takes the filter
    return run_chooser(dialog);
}

std::optional<std::filesystem::path> choose_folder(std::string_view title,
                                                   const std::filesystem::path& start) {
    if (!gtk_ready()) return std::nullopt;
    const std::string t(title);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        t.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    std::error_code ec;
    // A start that is not an existing folder leaves the chooser at its default place. The
    // error_code overload keeps is_directory from throwing.
    if (std::filesystem::is_directory(start, ec))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    return run_chooser(dialog);
}

FolderChooser replace_folder_chooser(FolderChooser chooser) {
    return std::exchange(folder_chooser, chooser);
}

std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::filesystem::path& start) {
    return folder_chooser(title, start);
}

} // namespace pel::ui
