// The media tabs use the shared choice list; this name stays for the views that still import it here.

export { default } from "../../components/ChoiceSelect";
