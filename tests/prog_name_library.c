/* A library that names its host: loaded with RTLD_GLOBAL before pam_start
 * (as an interpreter's host would, for example with Python's ctypes), it
 * gives the module "monitor" as the program's name. */
char *prog_name = "monitor";
