// The stem files on disk: sizes, the delete dialogs and the settings section.
