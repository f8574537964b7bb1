// Placeholder: the page bridge and window.Tamsel are written with the Linux shell.
