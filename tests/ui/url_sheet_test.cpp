// The "Open from URL" sheet and its download, through whole frames.
