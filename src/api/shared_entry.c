/* The shared library's own translation unit; all code comes from zarvcore. */
typedef int zarv_shared_entry_unused;
