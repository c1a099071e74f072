/* A module that holds nothing but its version resource. */
int tavrix_version_module(void) { return 0; }
