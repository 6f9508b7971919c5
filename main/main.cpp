// Process entry: drop super-user rights, take the arguments in the base
// library's Unicode form, then run the role main driver.

#include <unistd.h>

#include "platform/qelbase/id.h"
#include "platform/qelbase/unicode.h"
#include "role/common/qelRoleMain.h"

int main(int argc, char **argv)
{
   Id_EndSuperUser(getuid());
   Unicode_Init(argc, &argv, nullptr);
   QELRoleMain_Main(argc, argv);
}
