// Process entry: drop super-user rights, then run the role main driver.

#include <unistd.h>

#include "role/common/qelRoleMain.h"

int main(int argc, char **argv)
{
   uid_t uid = getuid();
   if (geteuid() != uid && setresuid(uid, uid, uid) != 0) {
      return 1;
   }
   QELRoleMain_Main(argc, argv);
}
