// Keeps the games library non-empty until the first game lands.
