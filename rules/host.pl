% The host's side of a rule engine, loaded into every engine the program starts,
% before any rule source.  Not a rule source itself: nothing here decides.
%
% It makes three promises to the user who writes rules:
%  - a rule source that does not load cleanly (a syntax error, an error in a
%    directive, a directive that fails, a predicate it redefines) stops the run
%    with every such message, each with its file and line;
%  - halt/0 and halt/1 end nothing but the goal that calls them;
%  - a goal of the host runs under a guard that stops it with the engine's own
%    interrupt when it runs past its time or when the program is asked to stop
%    (SIGINT, SIGTERM); the clauses of module user have a memory limit.

:- module(montavo_host,
	[ host_add_rule_part/2,
	  host_load_text/2,
	  host_load_file/1,
	  host_guarded/2,
	  host_set_memory_limit/1,
	  host_print_rules/0
	]).
:- use_module(library(time)).

:- redefine_system_predicate(user:halt).
:- redefine_system_predicate(user:halt(_)).
user:halt :-
	throw(error(permission_error(halt, program, 0), context(halt/0, _))).
user:halt(Status) :-
	throw(error(permission_error(halt, program, Status), context(halt/1, _))).

%!	host_load_text(+Name, +Text) is det.
%
%	Loads Text as the source Name ("Built in 0"), into module user.

host_load_text(Name, Text) :-
	collect_load_problems(
		setup_call_cleanup(open_string(Text, In),
			load_files(user:Name, [stream(In)]),
			close(In))),
	limit_rule_parts.

%!	host_add_rule_part(+Module, +Text) is det.
%
%	Text is the part Module of the built-in rule base: use_module(Module)
%	in the built-in text loads it from Text, as "Built in 0/Module.pl".

:- dynamic rule_part/2.
host_add_rule_part(Module, Text) :-
	retractall(rule_part(Module, _)),
	assertz(rule_part(Module, Text)).

:- multifile user:prolog_load_file/2.
user:prolog_load_file(Context:Name, Options) :-
	atom(Name),
	prolog_load_context(source, Loading),
	sub_atom(Loading, 0, _, _, 'Built in 0'),
	rule_part(Name, Text),
	!,
	atomic_list_concat(['Built in 0/', Name, '.pl'], Id),
	setup_call_cleanup(open_string(Text, In),
		load_files(Context:Id, [stream(In)|Options]),
		close(In)).

%!	host_load_file(+Path) is det.
%
%	Consults the rule file Path into module user.

host_load_file(Path) :-
	collect_load_problems(load_files(user:Path, [])).

:- dynamic loading/0, load_problem/3.

collect_load_problems(Goal) :-
	retractall(load_problem(_, _, _)),
	setup_call_cleanup(assertz(loading),
		catch(Goal, Error, note_problem(Error)),
		retractall(loading)),
	findall(Text, load_problem(_, _, Text), Texts),
	retractall(load_problem(_, _, _)),
	( Texts == [] -> true
	; atomic_list_concat(Texts, '\n', All),
	  throw(montavo_rule_source(All)) ).

:- multifile user:message_hook/3.
user:message_hook(Term, Kind, _) :-
	loading,
	stops_the_run(Kind, Term),
	note_problem(Term).

% Errors, and the warnings that mean the source did not say what it meant.
stops_the_run(error, _).
stops_the_run(warning, redefined_procedure(_, _)).
stops_the_run(warning, ignored_weak_import(_, _)).
stops_the_run(warning, goal_failed(directive, _)).

% A directive that raised is also reported as failed: the error says it all.
note_problem(goal_failed(directive, _)) :-
	source_location(File, Line),
	load_problem(File, Line, _),
	!.
note_problem(Term) :-
	message_text(Term, Text0),
	( source_location(File, Line) ->
		( sub_atom(Text0, 0, _, _, File) -> Text = Text0
		; format(atom(Text), '~w:~w: ~w', [File, Line, Text0]) )
	; File = none, Line = 0, Text = Text0 ),
	assertz(load_problem(File, Line, Text)).

message_text(Term, Text) :-
	'$messages':translate_message(Term, Lines, []),
	with_output_to(string(String), print_message_lines(current_output, '', Lines)),
	split_string(String, "", "\n", [Trimmed]),
	atom_string(Text, Trimmed).

:- multifile prolog:message//1.
prolog:message(montavo_rule_source(Text)) -->
	[ '~w'-[Text] ].
prolog:message(montavo_step_timeout(Ms)) -->
	[ 'A rule step ran for longer than ~w ms and was stopped (--step-timeout)'-[Ms] ].
prolog:message(montavo_interrupted) -->
	[ 'The rules were interrupted' ].
prolog:message(error(permission_error(halt, program, _), _)) -->
	[ 'A rule called halt; rules cannot end the program' ].

% ---------------------------------------------------------------------------
% The guard
% ---------------------------------------------------------------------------

:- dynamic guard/3.

%!	host_set_memory_limit(+Bytes) is det.
%
%	The most memory the clauses of module user (the rules and their facts),
%	and those of each part of the built-in rule base, may take; an assert
%	past it raises the engine's resource error.

host_set_memory_limit(Bytes) :-
	retractall(memory_limit(_)),
	assertz(memory_limit(Bytes)),
	set_module(user:program_space(Bytes)).

:- dynamic memory_limit/1.

% The parts of the built-in rule base keep their working memory in modules of
% their own; each gets the same limit.
limit_rule_parts :-
	( memory_limit(Bytes) -> true ; Bytes = 0 ),
	forall(( rule_part(Module, _), current_module(Module) ),
		set_module(Module:program_space(Bytes))).

% Often enough that a stop comes within a blink, seldom enough to cost nothing.
guard_period(0.05).

%!	host_guarded(:Goal, +TimeLimitMs) is semidet.
%
%	Goal once, stopped with an exception when it runs past TimeLimitMs (0: no
%	time limit) or when the host is asked to stop.

:- meta_predicate host_guarded(0, +).
host_guarded(Goal, _) :-
	guard(_, _, _),
	!,
	once(Goal).
host_guarded(Goal, TimeLimitMs) :-
	get_time(Now),
	( TimeLimitMs > 0 -> Deadline is Now + TimeLimitMs / 1000.0 ; Deadline = none ),
	guard_period(Period),
	setup_call_cleanup(
		( alarm(Period, montavo_host:guard_tick, Id, [remove(false)]),
		  assertz(guard(Id, Deadline, TimeLimitMs)) ),
		once(Goal),
		( retract(guard(Id, _, _)), remove_alarm(Id) )).

guard_tick :-
	guard(Id, Deadline, TimeLimitMs),
	!,
	( host_interrupted -> throw(montavo_interrupted) ; true ),
	( Deadline \== none, get_time(Now), Now >= Deadline ->
		throw(montavo_step_timeout(TimeLimitMs))
	; true ),
	guard_period(Period),
	uninstall_alarm(Id),
	install_alarm(Id, Period).
guard_tick.

% ---------------------------------------------------------------------------
% What a list of rule sources loaded
% ---------------------------------------------------------------------------

%!	host_print_rules is det.
%
%	Prints the extension points with the number of clauses each holds, and
%	every configuration clause with the source that gave it, as montavo-cli
%	rules shows them.

host_print_rules :-
	format("Extension points:~n"),
	forall(current_extension_point(Name/Arity),
		print_extension_point(Name/Arity)),
	format("Configuration:~n"),
	forall(( current_configuration_predicate(Name/Arity),
		 functor(Head, Name, Arity),
		 clause(user:Head, Body, Ref) ),
		print_configuration_clause(Head, Body, Ref)).

current_extension_point(PI) :-
	current_predicate(user:extension_point/1),
	user:extension_point(PI).

current_configuration_predicate(PI) :-
	current_predicate(user:configuration_predicate/1),
	user:configuration_predicate(PI),
	PI = Name/Arity,
	functor(Head, Name, Arity),
	predicate_property(user:Head, defined).

print_extension_point(Name/Arity) :-
	functor(Head, Name, Arity),
	( predicate_property(user:Head, number_of_clauses(N)) -> true ; N = 0 ),
	( current_predicate(user:replaced_by/2), user:replaced_by(Name/Arity, Source) ->
		format("  ~w/~w ~w (replaced by ~w)~n", [Name, Arity, N, Source])
	; format("  ~w/~w ~w~n", [Name, Arity, N]) ).

print_configuration_clause(Head, Body, Ref) :-
	( clause_property(Ref, source(Source)) -> true ; Source = asserted ),
	\+ \+ ( numbervars(Head-Body, 0, _),
		( Body == true ->
			format("  ~W  ~w~n", [Head, [quoted(true), numbervars(true), spacing(next_argument)], Source])
		; format("  ~W :- ~W  ~w~n",
			[Head, [quoted(true), numbervars(true), spacing(next_argument)], Body, [quoted(true), numbervars(true), spacing(next_argument)], Source]) ) ).
