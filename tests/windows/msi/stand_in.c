// Stands in for tamsel.exe and WebView2Loader.dll in the installer tests: a graphical-subsystem
// program (or, with -shared, a DLL) that does nothing. STAND_IN_MARK tells builds apart byte for
// byte, so a test can see which build's files are installed.
const char tamsel_stand_in_mark[] = STAND_IN_MARK;

#ifdef STAND_IN_PROGRAM
int main(void) { return tamsel_stand_in_mark[0] == '\0'; }
#endif
