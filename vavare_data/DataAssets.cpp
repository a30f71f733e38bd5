// The template databases are packed into this library as Qt resources.
