/*
 * Supplies the wording of the reference material as read-only tables: short articles on documents,
 * speeches and secession, a guide to playing, two pages of dated war events, and the credits. Each
 * of the three functions builds its data the first time control reaches it and from then on hands
 * back a reference to the same objects. The functions share no state and do not call one another,
 * so they may be called in any order. Nothing is measured, wrapped or drawn here. Marks at the
 * start of some strings, "## " in the guide and "# " in the credits, reach the caller untouched,
 * as does the order of the entries.
 */
#include "tools/datagen/reference_art_texts.h"

namespace datagen::reference {

// The table is a function-local static, so the language builds it once on the first call, even
// when several threads arrive together, and nothing changes it afterwards. References to an entry
// or its paragraphs therefore stay good until static objects are destroyed at exit. Bind the
// result with const auto&: a plain auto copies the vector with all 18 entries. There is no lookup
// by name, so a caller after one article has to search the entries or know its position. The first
// strings are all different today, but nothing checks that, so a new entry needs one of its own.
const std::vector<Document>& Documents() {
    // Fields are filled by position: a lower-case name, the title, a line on origin or subject,
    // then the list of paragraphs. The first three are all text, so swapping two of them still
    // compiles. Lists differ in length, four paragraphs for text_bor and two for text_georgia, so
    // loop over the size. Adjacent literals join into one string with nothing put between them,
    // which is why a piece that continues ends in a blank: without it "Articles of " and
    // "Confederation" would run together. Only a comma starts a new paragraph, and dropping one
    // silently merges two. Source line ends are not line breaks in the text.
    static const std::vector<Document> documents = {
        {"text_constitution",
         "The Constitution of the United States",
         "Written at Philadelphia, 1787",
         {"In the summer of 1787 delegates from twelve states met in Philadelphia to mend the weak Articles of "
          "Confederation. They wrote a new plan of government instead, and it took effect in 1789 once enough "
          "states had ratified it.",
          "The Constitution divides power among three branches. Congress, a House seated by population and a "
          "Senate with two members from every state, makes the laws. The President carries them out and commands "
          "the army and the navy. The courts, led by a Supreme Court, decide the cases that arise under them.",
          "Powers not given to the nation stay with the states or with the people. The document says nothing "
          "about leaving the Union, and each side of the war read that silence in its own way.",
          "It also struck bargains over slavery without once using the word: for seats in the House an enslaved "
          "person counted as three fifths of a person, and the trade in slaves from abroad could not be banned "
          "before 1808."}},
        {"text_ammendments",
         "Amendments to the Constitution",
         "The changes made since 1791",
         {"The Constitution is changed by amendment. Two thirds of both houses of Congress propose one, and three "
          "quarters of the states must ratify it. The first ten, the Bill of Rights, came in 1791.",
          "Before the war only two more were added. The Eleventh (1795) limits lawsuits against a state in the "
          "federal courts, and the Twelfth (1804) has the electors vote separately for President and Vice "
          "President.",
          "The war brought three more. The Thirteenth (1865) ends slavery. The Fourteenth (1868) makes everyone "
          "born in the country a citizen and promises all the equal protection of the laws. The Fifteenth (1870) "
          "forbids denying anyone the vote because of race or former slavery."}},
        {"text_independence",
         "The Declaration of Independence",
         "Adopted by the Continental Congress, 4 July 1776",
         {"After more than a year of fighting, the thirteen colonies declared themselves free of Great Britain. "
          "Thomas Jefferson wrote the first draft, and the Congress changed it before adopting it.",
          "The Declaration says that people are born equal and hold rights to life, liberty and the pursuit of "
          "happiness; that governments exist to protect those rights and rest on the consent of the governed; and "
          "that a people may replace a government that works to destroy them.",
          "Most of its length lists the wrongs the colonists laid at the King's door. Eighty-five years later "
          "both sides of the Civil War claimed it: the South for the right to leave a government, the North for "
          "its promise of equality."}},
        {"text_emancipation",
         "The Emancipation Proclamation",
         "Signed by President Lincoln, 1 January 1863",
         {"After the Union stood its ground at Antietam, Lincoln announced in September 1862 that the slaves in "
          "every state still in rebellion when 1863 began would be free. On New Year's Day he signed the final "
          "proclamation.",
          "It was an order of war, made under the President's power as commander in chief. It reached only the "
          "lands held by the Confederacy, not the border states loyal to the Union nor the places the Union army "
          "already held.",
          "It freed few people on the day it was signed, but every mile the Union army advanced carried it "
          "further. It opened the army and the navy to black men, and close to two hundred thousand served before "
          "the end. It also made the end of slavery an aim of the war, which helped keep Britain and France from "
          "siding with the South."}},
        {"text_gettysburg",
         "The Gettysburg Address",
         "Spoken by President Lincoln, 19 November 1863",
         {"Four and a half months after the battle, a cemetery for the Union dead was dedicated at Gettysburg, "
          "Pennsylvania. The main speaker, Edward Everett, talked for two hours. Lincoln then spoke for about two "
          "minutes.",
          "In fewer than three hundred words he recalled that the nation had been founded on the idea that all "
          "people are equal, said that the war was testing whether such a nation could last, and asked the living "
          "to finish the work of those who had died there, so that government by the people would not vanish.",
          "Few who heard it thought much of it that day. It is now one of the best known speeches in the English "
          "language."}},
        {"text_lincoln1",
         "Lincoln's First Inaugural Address",
         "Washington, 4 March 1861",
         {"By the day Lincoln took office, seven states had left the Union and formed the Confederacy. His first "
          "speech as President tried to calm the South without giving up the Union.",
          "He promised not to interfere with slavery where it already existed. He argued that the Union was older "
          "than the Constitution and could not be ended by one side alone, so that the votes to secede had no "
          "force in law.",
          "He would hold the forts and the property of the government, he said, but there would be no bloodshed "
          "unless it was forced upon him: the choice of war lay with the South. He closed by calling on the "
          "memories the two sections shared."}},
        {"text_lincoln2",
         "Lincoln's Second Inaugural Address",
         "Washington, 4 March 1865",
         {"Lincoln began his second term with the war all but won. Instead of celebrating, he gave a short speech "
          "about why the war had come and what should follow it.",
          "Slavery, he said, had somehow been the cause of the war. Both sides read the same Bible and prayed to "
          "the same God, and neither had expected the struggle to be so long or so terrible.",
          "He asked the nation to go on without malice and with charity toward all: to bind up its wounds, to "
          "care for the soldiers, their widows and their orphans, and to seek a peace that would last."}},
        {"text_bor",
         "The Bill of Rights",
         "The first ten amendments, ratified 1791",
         {"Several states accepted the Constitution only after being promised a list of rights the new "
          "government could not touch. James Madison drafted the amendments, and ten were ratified in 1791.",
          "The First protects religion, speech, the press, peaceful assembly and petitions to the government. The "
          "Second protects keeping and bearing arms. The Third bars quartering soldiers in private homes in "
          "peacetime. The Fourth forbids unreasonable searches and seizures.",
          "The Fifth to the Eighth protect people accused of crimes: a grand jury, no second trial for the same "
          "offence, no forced witness against oneself, due process of law, a speedy public trial by jury, a "
          "lawyer, and no cruel or unusual punishment.",
          "The Ninth and the Tenth say that rights not listed still belong to the people, and that powers not "
          "given to the nation stay with the states or with the people."}},
        {"text_secession",
         "Secession",
         "The Southern states leave the Union, 1860 to 1861",
         {"Abraham Lincoln won the election of November 1860 without carrying a single Southern state. He had "
          "pledged to keep slavery out of the western territories, and many in the South believed that the end "
          "of slavery itself would follow.",
          "South Carolina voted to leave the Union on 20 December 1860. Mississippi, Florida, Alabama, Georgia, "
          "Louisiana and Texas followed by February 1861, and together they formed the Confederate States of "
          "America.",
          "After the firing on Fort Sumter in April 1861 and Lincoln's call for troops, Virginia, Arkansas, North "
          "Carolina and Tennessee left as well, making eleven states. The slave states of Delaware, Maryland, "
          "Kentucky and Missouri stayed in the Union, and the western counties of Virginia broke away to become "
          "West Virginia in 1863."}},
        {"text_constitutionconfederacy",
         "The Constitution of the Confederate States",
         "Adopted at Montgomery, Alabama, March 1861",
         {"The seceded states wrote a constitution of their own. It follows the United States Constitution "
          "closely, often line for line, with changes that answer their complaints against the old Union.",
          "The President served a single term of six years and could veto single items of a spending bill. "
          "Congress could not pay for roads, harbours and canals from the national treasury, nor raise tariffs to "
          "shelter industry.",
          "It spoke of each state acting in its sovereign and independent character, and it protected slavery by "
          "name: no law could deny the right to hold slaves, and slavery was guaranteed in any new territory. The "
          "import of slaves from abroad was forbidden."}},
        {"text_davis",
         "Jefferson Davis's Inaugural Address",
         "Montgomery, Alabama, 18 February 1861",
         {"Jefferson Davis of Mississippi, once a soldier, a senator and Secretary of War, was chosen provisional "
          "President of the Confederacy and took the oath of office at Montgomery.",
          "He said the Southern states had used the right, written in the Declaration of Independence, of a "
          "people to change a government that no longer served them. He hoped for peace and trade with the United "
          "States, but warned that the South would defend itself if attacked.",
          "A year later, in February 1862, he took the oath again at Richmond, this time for a full six-year term "
          "under the permanent constitution."}},
        {"text_lincolnlast",
         "Lincoln's Last Public Address",
         "The White House, 11 April 1865",
         {"Two days after Lee's surrender at Appomattox, a crowd gathered outside the White House to celebrate. "
          "Lincoln spoke to them from a window, reading his notes by candlelight.",
          "He did not boast of victory. He spoke of bringing the seceded states back into the Union, and defended "
          "the new government of Louisiana while admitting its faults. For the first time in public he favoured "
          "giving the vote to some black men: the educated and those who had served as soldiers.",
          "John Wilkes Booth stood in the crowd. Three days later, on 14 April, he shot the President at Ford's "
          "Theatre. Lincoln died the next morning."}},
        {"text_thehouse",
         "A House Divided",
         "Springfield, Illinois, 16 June 1858",
         {"Accepting the Republican nomination for the Senate, Abraham Lincoln warned that the country could not "
          "go on for ever half slave and half free. He borrowed an image from the Bible: a house divided against "
          "itself cannot stand.",
          "In the end, he argued, the nation would become all one thing or all the other: either slavery would be "
          "set on the road to its end, or it would spread into every state. He pointed to the Kansas-Nebraska Act "
          "and the Dred Scott decision as steps toward the second.",
          "Lincoln lost that race to Stephen Douglas, but their debates made him known across the North and "
          "helped him win the presidency two years later."}},
        {"text_southcarolina",
         "South Carolina's Declaration of Causes",
         "Adopted 24 December 1860",
         {"Four days after voting to leave the Union, the South Carolina convention published its reasons. It "
          "described the Union as a compact among the states that any one of them could leave once the others had "
          "broken it.",
          "It charged that the Northern states had broken the compact by refusing to return escaped slaves, by "
          "allowing societies that worked against slavery, and by electing a President hostile to it. The "
          "protection of slavery is the cause it names again and again."}},
        {"text_mississippi",
         "Mississippi's Declaration of Causes",
         "Adopted January 1861",
         {"Mississippi left the Union on 9 January 1861, the second state to go. Its declaration said openly that "
          "the state's cause was bound up with slavery, on which its wealth and its cotton depended.",
          "It listed the ways in which, it said, the North had turned against slavery: opposing it in the "
          "territories, ignoring the laws on escaped slaves, and encouraging those who wanted it ended. It saw "
          "Lincoln's election as the final blow."}},
        {"text_georgia",
         "Georgia's Declaration of Causes",
         "Adopted January 1861",
         {"Georgia voted to secede on 19 January 1861. Its declaration went back over twenty years of quarrels "
          "between North and South about slavery in the new territories and the return of escaped slaves.",
          "It said the Republican Party had been founded to oppose slavery and now held the national government, "
          "and that Georgia could no longer trust that government to protect its slaveholders."}},
        {"text_texas",
         "Texas's Declaration of Causes",
         "Adopted 2 February 1861",
         {"Texas had been a republic of its own before it joined the Union in 1845. Its convention voted to "
          "secede on 1 February 1861, and the voters agreed later that month, against the wishes of Governor Sam "
          "Houston.",
          "The declaration said Texas had joined the Union as a slaveholding state and expected to stay one. It "
          "also complained that the national government had failed to defend its frontier. Like the others, it "
          "put the defence of slavery at the centre of its case."}},
        {"text_instructions",
         "How to Play",
         "Brevolt: a campaign of the Civil War",
         {"## The main menu",
          "New starts a campaign. Load returns to a saved one. History offers set-ups taken from the war itself. "
          "Reference holds documents, photographs and a timeline. Options sets the picture and the sound. Credits "
          "names the people behind the game, Instructions brings you here, and Exit leaves the game.",
          "## Starting a campaign",
          "Choose your opponent: the computer, or a friend taking turns at the same machine. Against the computer "
          "pick easy, medium or hard. Start leads to the game-play settings: your side, the Union or the "
          "Confederacy; how many items each side places to begin; the starting cash; the map; and the style. In "
          "North vs. South each side starts in its own half of the country; in Free For All the land is open to "
          "both. Continue opens the campaign map.",
          "## Placing your forces",
          "A campaign opens with placement. The players take turns putting one item at a time on the map, a "
          "general or a group of units: click a location to put the item there, and the other player places "
          "next. When every item is down the first turn begins.",
          "## Moving",
          "Click a location of yours to select its army; the places it can reach light up. Click one of them to "
          "march there. A general takes his whole army with him; units without a general move on their own. "
          "Railway stations join places far apart. Each army moves once a turn. Right-click drops the selection, "
          "and Tab (or the Next button) picks the next army that can still move. End Turn hands over to your "
          "opponent.",
          "## Recruiting",
          "Every few turns new recruits gather at each fort, and you earn money at the end of every turn for the "
          "locations, the cities and the whole states you hold. Select one of your forts and press Recruit to buy "
          "infantry, riflemen, cavalry, cannon and mortars from its recruits, or a new general. Done places the "
          "order at the fort.",
          "## Splitting an army",
          "To move only part of an army, hold Shift (or switch on the Split button) as you click the place to go "
          "to. A dialog lets you choose how many of each kind march and how many stay behind.",
          "## Battles",
          "Marching onto a place where the enemy has units starts a battle. The armies take turns on the field, "
          "one unit at a time: click the ground to move the unit whose turn it is, or click an enemy unit to "
          "attack it. Cannon and mortars strike from afar and cavalry moves quickly. An attacker who has not won "
          "when the turn limit runs out must fall back. The side left standing holds the place.",
          "## Winning",
          "Forts are the heart of your strength. A player left without a fort and without a general, and while "
          "some forts belong to nobody without an army either, has lost, and the campaign ends.",
          "## Saving and leaving",
          "Press Escape on the campaign map for the game menu. Resume goes back to the map. Save Game keeps the "
          "campaign under a name of letters and digits; saving is not possible during a battle. Abort ends the "
          "campaign and returns to the main menu, where Load brings a saved campaign back."}},
    };
    // The entry just above, text_instructions, has a shape the other 17 lack: its list alternates
    // a heading marked "## " with one body paragraph, nine pairs in all, so even indexes are
    // headings and odd ones bodies. Index 0 is "## The main menu" and index 1 describes that menu.
    // A second body paragraph under one heading would break the pairing, though not the marks, so
    // testing for the mark is sturdier than counting. The buttons and keys the guide names, such
    // as Tab, Shift and End Turn, are plain words with no tie to the code that handles them; when
    // a control changes, its wording must be changed by hand.
    return documents;
}

// Both lists are built on the first call, before page is looked at, so asking for one page also
// pays for the other; later calls only choose. Each list is a static of its own with its own
// once-only initialisation: if building the second threw, the first would stay built and the next
// call would try the second again. The pages do not overlap, as the first stops at December 1862
// and the other holds 1863 to 1865. They differ in length, 19 entries against 14, so a caller must
// take the size from the list it received and not carry an index from one page to the other.
const std::vector<MonthEntry>& TimelineMonths(int page) {
    // Each entry gives a year_month name, the short date to read, and one or more sentences on the
    // events. This list runs in date order but has gaps: it spans 26 months and holds 19, with
    // nothing for August, September and December 1861 or for January, July, October and November
    // 1862. An index therefore cannot be worked out from a date. October 1861 lies 11 months after
    // the opening November 1860, yet it sits at index 9 because August and September are left out.
    // To find a month, compare the name exactly as it is spelled here; the short date is separate
    // text and is not derived from it.
    static const std::vector<MonthEntry> first = {
        {"1860_november", "Nov 1860", "Abraham Lincoln is elected President without a single Southern state."},
        {"1860_december", "Dec 1860", "South Carolina votes to leave the Union on 20 December."},
        {"1861_january", "Jan 1861", "Mississippi, Florida, Alabama, Georgia and Louisiana secede."},
        {"1861_febuary", "Feb 1861",
         "Texas secedes. The Confederate States of America are formed at Montgomery, with Jefferson Davis as "
         "President."},
        {"1861_march", "Mar 1861", "Lincoln takes office on 4 March and promises to hold the government's forts."},
        {"1861_april", "Apr 1861",
         "Confederate guns fire on Fort Sumter on 12 April. Lincoln calls for 75,000 volunteers and Virginia "
         "secedes."},
        {"1861_may", "May 1861", "Arkansas and North Carolina secede. Richmond is chosen as the Confederate capital."},
        {"1861_june", "Jun 1861", "Tennessee leaves the Union, the last of the eleven states to go."},
        {"1861_july", "Jul 1861",
         "The first great battle, at Bull Run near Manassas on 21 July, ends in a Union rout. Thomas Jackson earns "
         "the name Stonewall."},
        {"1861_october", "Oct 1861", "Union troops crossing the Potomac are thrown back at Ball's Bluff."},
        {"1861_november", "Nov 1861",
         "George McClellan becomes general-in-chief. The seizure of two Confederate envoys from the Trent nearly "
         "brings war with Britain."},
        {"1862_febuary", "Feb 1862",
         "Ulysses S. Grant takes Forts Henry and Donelson in Tennessee and asks for unconditional surrender."},
        {"1862_march", "Mar 1862",
         "The ironclads Monitor and Virginia fight to a draw at Hampton Roads. McClellan lands his army on the "
         "Peninsula."},
        {"1862_april", "Apr 1862", "Two days of slaughter at Shiloh, 6 and 7 April. The Union navy takes New Orleans."},
        {"1862_may", "May 1862",
         "Stonewall Jackson's army runs rings around three Union forces in the Shenandoah Valley."},
        {"1862_june", "Jun 1862",
         "Robert E. Lee takes command of the Army of Northern Virginia and drives McClellan back in the Seven Days' "
         "Battles."},
        {"1862_august", "Aug 1862", "Lee wins again on the old ground of Bull Run, 28 to 30 August."},
        {"1862_september", "Sep 1862",
         "Antietam, 17 September, the bloodiest single day of the war, ends Lee's first march north. Lincoln "
         "announces emancipation."},
        {"1862_december", "Dec 1862",
         "Union attacks on the heights behind Fredericksburg fail with terrible losses on 13 December."},
    };
    // The years ascend in this list but the months within a year do not: 1863 goes November, July,
    // January, May, September. The front entry is thus not the earliest, which is January 1863 at
    // index 2, although the last one, April 1865, is the latest. Nothing sorts the entries on the
    // way out, so this is the order callers see, and a binary search by date would miss entries.
    // Sorting by the name string would not give date order either, since months compare by
    // spelling: 1863_november would come before 1863_september. Code that needs the calendar has
    // to turn the month into a number first.
    static const std::vector<MonthEntry> second = {
        {"1863_november", "Nov 1863",
         "Lincoln speaks at the Gettysburg cemetery on 19 November. Grant breaks the siege of Chattanooga."},
        {"1863_july", "Jul 1863",
         "Lee is beaten at Gettysburg, 1 to 3 July. Vicksburg surrenders to Grant on the 4th, and the Union holds "
         "the Mississippi."},
        {"1863_january", "Jan 1863", "The Emancipation Proclamation takes effect on New Year's Day."},
        {"1863_may", "May 1863",
         "Lee defeats a larger army at Chancellorsville, but Stonewall Jackson is shot by his own men and dies."},
        {"1863_september", "Sep 1863",
         "The Confederates win at Chickamauga in Georgia, the greatest Southern victory in the west."},
        {"1864_may", "May 1864",
         "Grant, now general-in-chief, fights Lee in the Wilderness and at Spotsylvania and keeps moving south."},
        {"1864_june", "Jun 1864", "Grant's assault at Cold Harbor fails. The siege of Petersburg begins."},
        {"1864_november", "Nov 1864",
         "Lincoln is elected to a second term. William T. Sherman leaves Atlanta on his march to the sea."},
        {"1864_august", "Aug 1864", "David Farragut's fleet forces its way into Mobile Bay."},
        {"1864_september", "Sep 1864", "Sherman takes Atlanta on 2 September, and the news lifts the North."},
        {"1864_december", "Dec 1864", "Sherman reaches Savannah. A Confederate army is broken before Nashville."},
        {"1865_febuary", "Feb 1865", "Sherman marches north into the Carolinas. Columbia burns."},
        {"1865_january", "Jan 1865",
         "Fort Fisher falls, closing the last great Southern port. The House passes the Thirteenth Amendment."},
        {"1865_april", "Apr 1865",
         "Richmond falls. Lee surrenders at Appomattox on 9 April. Lincoln is shot on the 14th and dies the next "
         "day."},
    };
    // Page numbers count from 1 and only 1 is tested, so every other value, 0 and negative numbers
    // included, gives the second list: TimelineMonths(2) and TimelineMonths(7) return the same
    // object. No value fails or yields an empty result, so a caller cannot find the number of
    // pages by asking until nothing comes back. Both arms are const vectors of one type, which
    // makes the whole expression refer to the chosen static itself. If an arm became a temporary,
    // such as an empty vector for unknown pages, the conditional would produce a temporary copy
    // and the returned reference would dangle.
    return page == 1 ? first : second;
}

// The elements are bare pointers to string literals, not string objects. The vector does not own
// the characters, and nobody may free them or write to them. Compare lines by their characters,
// for example with strcmp or through a std::string: == between two of these pointers compares
// addresses, and whether equal literals share one address is left to the compiler. No element is
// null, so a caller can build a std::string from each without a check; a null added as an end
// marker would break such code, and the vector's size already tells where the list ends.
const std::vector<const char*>& CreditLines() {
    // Unlike the article paragraphs, these lines are broken by hand: a sentence too long for one
    // line takes two entries, as "Every picture, button and map painted" and "by the game's own
    // data generator" do. A longer wording should be split the same way, because each entry is a
    // line of its own. Eight entries open with "# ", one mark where the guide uses two. A test for
    // "# " does not match "## ", whose second character is another mark, while a test of the first
    // character alone matches both. A lost comma here would join neighbours, giving "# DesignThe
    // Brevolt team".
    static const std::vector<const char*> lines = {
        "# Brevolt",
        "A strategy game of the American Civil War",
        "",
        "# Design",
        "The Brevolt team",
        "",
        "# Programming",
        "Engine and platform: the Brevolt team",
        "Campaign and computer player: the Brevolt team",
        "Front end and reference: the Brevolt team",
        "",
        "# Art",
        "Every picture, button and map painted",
        "by the game's own data generator",
        "",
        "# Writing",
        "Documents, timeline and instructions",
        "written for this game",
        "",
        "# Fonts",
        "Liberation fonts, SIL Open Font License",
        "DejaVu fonts, free licence",
        "",
        "# Testing",
        "Everyone who played the campaign",
        "through to the end",
        "",
        "# Thanks",
        "To the historians whose work",
        "keeps these years in memory",
        "",
        "",
        "Thank you for playing.",
    };
    // Copying this vector is cheap and shallow, 33 pointers and no text, whereas copying the
    // articles duplicates the whole structure. A pointer taken from a line may even be kept longer
    // than the vector, since string literals last for the whole run of the program. A reference to
    // the vector itself is good only until static objects are destroyed.
    return lines;
}

} // namespace datagen::reference
