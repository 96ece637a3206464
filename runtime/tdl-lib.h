/* Declarations for generated tag tables (to be completed). */
#ifndef TDL_LIB_H
#define TDL_LIB_H
typedef struct stdl_tag_info { const char* tag; struct stdl_tag_info* info; } stdl_tag_info;
extern const char gtdl_is_struct[];
extern const char gtdl_is_union[];
extern const char gtdl_is_untagged[];
#endif
