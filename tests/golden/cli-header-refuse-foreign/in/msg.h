/* hand-written declarations */
extern int msg_count;
