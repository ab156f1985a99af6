// Filled by the windows of this folder as they are built.
