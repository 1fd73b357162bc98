// A folder of code the table does not name.
int Gadget() { return 0; }
