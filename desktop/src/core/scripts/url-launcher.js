// Placeholder: window.Tamsel.opener and the link-click interceptor are written with the shell.
