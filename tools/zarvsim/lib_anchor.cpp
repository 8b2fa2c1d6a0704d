// Keeps zarvsimlib non-empty.
