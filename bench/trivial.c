/* The least a program costs: started, linked, ended. */
int main(void) {
  return 0;
}
