// The "Stems" card, the separation sheet and the poll, through whole frames.
